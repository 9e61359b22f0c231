// Compiles the shared texts of catalog.inc under the name utf8_catalog.
#define BASE64_CATALOG utf8_catalog
#include "catalog.inc"
