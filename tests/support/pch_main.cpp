// Holds the precompiled header that the desktop's test programs reuse.
int main() { return 0; }
