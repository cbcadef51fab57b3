// Runs an OpenConfig edit through the installed stand-in, which loads the
// mapping library by its SONAME, then prints the output tree and the file the
// mapping library was loaded from.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "yfw_sim.hpp"
#include "ymap_octelemetry.h"

int main() {
    const char *text = "request openconfig type=1\n"
                       "telemetry-system\n"
                       "  sensor-groups\n"
                       "    sensor-group\n"
                       "      sensor-group-id = \"G1\"\n"
                       "      config\n"
                       "        sensor-group-id = \"G1\"\n";
    std::string err;
    std::optional<yfwsim::RequestFile> rf = yfwsim::parse_request(text, &err);
    if (!rf) {
        std::fprintf(stderr, "consumer: %s\n", err.c_str());
        return 1;
    }
    yfwsim::Request rq(rf->type);
    const ymap_status st = rq.run(rf->tree);
    if (st != YMAP_OK) {
        std::fprintf(stderr, "consumer: status 0x%08x\n", st);
        return 1;
    }
    std::printf("%s", rq.output_text().c_str());
    yfwsim::RootFn fn = yfwsim::find_root(yfwsim::model_root_function(yfwsim::Model::OpenConfig), &err);
    Dl_info info{};
    if (!fn || !dladdr(reinterpret_cast<void *>(fn), &info) || !info.dli_fname) {
        std::fprintf(stderr, "consumer: cannot locate the mapping library: %s\n", err.c_str());
        return 1;
    }
    std::printf("library: %s\n", info.dli_fname);
    return 0;
}
