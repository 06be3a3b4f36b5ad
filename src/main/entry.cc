// Process entry of the engine; the command line lands here.
int main() { return 2; }
