// Compiled with code page 936 as the execution character set (CMakeLists.txt).
#define BASE64_CATALOG gbk_catalog
#include "catalog.inc"
