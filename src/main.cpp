// The desktop application. The window shell is assembled here.
int main() { return 0; }
