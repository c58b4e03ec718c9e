// The same host as header_own_init_c_test.c, compiled as C++.
#include "header_own_init_c_test.c"
