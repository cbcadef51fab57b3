// Input trees of the benchmarks: one description per translation, sized by its
// number of list entries, and the plain records the null framework hands over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "yfw_types.h"

namespace bench {

// A node of an input tree: tag, value (leaves), children.
struct Shape {
    std::string tag;
    std::optional<std::string> value;
    std::vector<Shape> kids;
};

// The translations measured: the four roots, the OpenConfig one as edit and as read.
enum class Kind { OcEdit, OcRead, NativeCfgRead, NativeOperRead, PrivateOperRead };
inline constexpr Kind kKinds[] = {Kind::OcEdit, Kind::OcRead, Kind::NativeCfgRead, Kind::NativeOperRead,
                                  Kind::PrivateOperRead};

struct KindInfo {
    const char *name;    // benchmark name
    const char *ns;      // namespace of every input node
    const char *root_fn; // exported root function of the library
    uint32_t type;       // request type
};
const KindInfo &info(Kind k);

// The input tree of a translation with `entries` list entries in all (a multiple of 5:
// each unit is one top-level entry with four nested entries).
Shape make_shape(Kind k, int entries);

// Plain records of a shape: children one contiguous array, flags 0x002 and 0x040 set
// where there is a value or there are children, every node in namespace ns.
class RawTree {
public:
    RawTree(Shape root, const char *ns);
    yfw_datatree *root() { return root_.get(); }

private:
    void fill(yfw_datatree &n, const Shape &s, const char *ns);
    Shape shape_; // owns the texts the records point to
    std::unique_ptr<yfw_datatree> root_;
    std::vector<std::unique_ptr<yfw_datatree[]>> arrays_;
};

// Nodes of a record tree, the root included (children where flag 0x040 announces them).
uint64_t count_nodes(const yfw_datatree *n);

} // namespace bench
