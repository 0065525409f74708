// Startup comes with the application shell.
int main() { return 0; }
