// Links one layer of the core on its own (see src/CMakeLists.txt); it is never run.
int main() { return 0; }
