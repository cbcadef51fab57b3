/* The library's C interface headers compile as C. */
#include "ymap_octelemetry.h"
#include "ymap_octelemetry_openconfig_telemetry.h"

ymap_status consumer_ok(void) { return YMAP_OK; }
