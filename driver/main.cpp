// The program's entry: the command tail is the arguments joined by blanks.
int main() { return 0; }
