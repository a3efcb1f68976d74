// A stand-in for libXft with none of its functions, for the message box's
// tests: the box opens "libXft.so.2" with dlopen, so a program run with this
// library's folder on LD_LIBRARY_PATH loads it, finds no Xft, and draws its
// text in a core font, as on a system without libXft.

// One symbol, so that the library is not empty.
extern "C" {
int bf_xft_hidden = 1;
}
