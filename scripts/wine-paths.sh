# Where Debian's wine64 package puts Wine's loader and server. Sourced by every
# script that runs Wine; CMake takes its cache defaults from the same two lines,
# so keep their shape. QM_WINE / QM_WINESERVER in the environment win.
QM_WINE="${QM_WINE:-/usr/lib/wine/wine64}"
QM_WINESERVER="${QM_WINESERVER:-/usr/lib/wine/wineserver64}"
