// Schema-node functions of this model and role (filled in by its walk).
#include "ymap_octelemetry_frame.h"
