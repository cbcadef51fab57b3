#include <cstdio>
#include "yfw_sim.hpp"  // the stand-in: framework services, and it loads the mapping plug-in
int main() {
    std::string err;
    auto rf = yfwsim::parse_request("request openconfig type=1\ntelemetry-system\n  sensor-groups\n"
                                    "    sensor-group\n      sensor-group-id = \"G1\"\n", &err);
    if (!rf) return std::fprintf(stderr, "%s\n", err.c_str()), 2;
    yfwsim::Request rq(rf->type);
    if (rq.run(rf->tree) != 0) return std::fprintf(stderr, "refused: %s\n", rq.error_message().value_or("").c_str()), 1;
    std::printf("%s", rq.output_text().c_str());
}
