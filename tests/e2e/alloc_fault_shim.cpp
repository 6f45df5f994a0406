// Preloaded into the program under test: the MORLAVEN_ALLOC_FAULT_AT-th
// allocation of at least MORLAVEN_ALLOC_FAULT_SIZE bytes through operator
// new fails with std::bad_alloc (counted from 1), as an exhausted heap
// makes it fail. Every other allocation is the C library's.

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

struct Fault {
  long at = 0;  // 0: nothing fails
  std::size_t size = 0;
};

const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    const char* at = std::getenv("MORLAVEN_ALLOC_FAULT_AT");
    const char* size = std::getenv("MORLAVEN_ALLOC_FAULT_SIZE");
    if (at != nullptr && size != nullptr) {
      f.at = std::atol(at);
      f.size = static_cast<std::size_t>(std::atoll(size));
    }
    return f;
  }();
  return fault;
}

std::atomic<long> counted{0};

void* Allocate(std::size_t size) {
  const Fault& fault = TheFault();
  if (fault.at > 0 && size >= fault.size && ++counted == fault.at) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
