// A loadable module that is no COM server: it has no DllGetClassObject.
extern "C" int ComTestNotAServer() { return 7; }
