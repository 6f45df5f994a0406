// Placeholder so that the layer links before its routines exist.
namespace morlaven {}
