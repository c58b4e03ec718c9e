// The same checks as header_c_test.c, compiled as C++.
#include "header_c_test.c"
