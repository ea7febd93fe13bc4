// Kestrow: shows the live state of an ADSL router in a small window.
#include "ui/kestrow.h"

int main() { return KestrowMain(); }
