// Signs a release file for the update check.
int main() { return 1; }
