"""A small reference model of NETCONF edit semantics on the OpenConfig telemetry tree,
with the device's own rules, and the conversion between that model and NETCONF XML.

The model tree is nested dicts. A list is a dict from key to entry (destinations are
keyed by (address, port)); an entry holds its non-key leaves in "config" and its lists
and containers by name. Keys are not repeated inside entries. Containers and lists
without content do not exist (they are not presence containers), list entries do.
"""
import copy

from lxml import etree

NC = "urn:ietf:params:xml:ns:netconf:base:1.0"
OC_NS = "http://openconfig.net/yang/telemetry"
NCOP = f"{{{NC}}}operation"

# model name of a list -> (XML containers down to the entries, entry tag, key leaves)
LISTS = {
    "sensor-groups": (["sensor-groups"], "sensor-group", ["sensor-group-id"]),
    "sensor-paths": (["sensor-paths"], "sensor-path", ["path"]),
    "destination-groups": (["destination-groups"], "destination-group", ["group-id"]),
    "destinations": (["destinations"], "destination", ["destination-address", "destination-port"]),
    "subscriptions": (["subscriptions", "persistent-subscriptions"], "persistent-subscription", ["name"]),
    "sensor-profiles": (["sensor-profiles"], "sensor-profile", ["sensor-group"]),
}


class Refused(Exception):
    """The edit fails; tags holds every error-tag the device may answer with."""

    def __init__(self, tags, why):
        super().__init__(why)
        self.tags = set(tags)


def key_values(lst, key):
    return list(key) if len(LISTS[lst][2]) > 1 else [key]


def key_of(lst, values):
    return tuple(values) if len(values) > 1 else values[0]


# ---- XML to model ----------------------------------------------------------------

def q(tag):
    return f"{{{OC_NS}}}{tag}"


def parse_entry(lst, el, problems):
    _, _, keys = LISTS[lst]
    values = [(el.findtext(q(k)) or "").strip() for k in keys]
    entry = {}
    for c in el:
        name = etree.QName(c).localname
        if name in keys:
            continue
        if name == "config":
            cfg = {}
            for leaf in c:
                lname = etree.QName(leaf).localname
                text = (leaf.text or "").strip()
                if lname in keys:
                    if text != values[keys.index(lname)]:
                        problems.append(f"{lst} {values}: config/{lname} is {text!r}")
                else:
                    cfg[lname] = text
            if cfg:
                entry["config"] = cfg
        elif name == "state":
            problems.append(f"{lst} {values}: state in a get-config reply")
        else:
            sub = parse_list_holder(name, c, problems)
            if sub:
                entry[sub[0]] = sub[1]
    return key_of(lst, values), entry


def parse_list_holder(name, el, problems):
    """(model list name, dict) for the XML container el, or None when empty."""
    for lst, (tags, entry_tag, _) in LISTS.items():
        if tags[0] != name:
            continue
        for t in tags[1:]:
            el = el.find(q(t))
            if el is None:
                return None
        out = {}
        for e in el.findall(q(entry_tag)):
            k, v = parse_entry(lst, e, problems)
            out[k] = v
        return (lst, out) if out else None
    problems.append(f"unexpected element {name}")
    return None


def parse_system(el, problems):
    """The model of a telemetry-system element (None gives the empty tree)."""
    tree = {}
    if el is None:
        return tree
    for c in el:
        sub = parse_list_holder(etree.QName(c).localname, c, problems)
        if sub:
            tree[sub[0]] = sub[1]
    return tree


# ---- model edits to XML ------------------------------------------------------------

def sub_el(parent, tag, text=None):
    el = etree.SubElement(parent, q(tag))
    if text is not None:
        el.text = str(text)
    return el


def find_or_add(parent, tag):
    el = parent.find(q(tag))
    return el if el is not None else sub_el(parent, tag)


def find_or_add_entry(holder, lst, key):
    _, entry_tag, keys = LISTS[lst]
    values = [str(v) for v in key_values(lst, key)]
    for e in holder.findall(q(entry_tag)):
        if [e.findtext(q(k)) for k in keys] == values:
            return e
    e = sub_el(holder, entry_tag)
    for k, v in zip(keys, values):
        sub_el(e, k, v)
    return e


def holder_el(parent, lst):
    el = parent
    for t in LISTS[lst][0]:
        el = find_or_add(el, t)
    return el


def fill_entry(e, lst, key, value):
    keys = LISTS[lst][2]
    cfg = sub_el(e, "config")
    for k, v in zip(keys, key_values(lst, key)):
        sub_el(cfg, k, v)
    for name, v in (value.get("config") or {}).items():
        sub_el(cfg, name, v)
    for name, v in value.items():
        if name != "config":
            fill_list(holder_el(e, name), name, v)


def fill_list(holder, lst, entries):
    for k, v in entries.items():
        fill_entry(find_or_add_entry(holder, lst, k), lst, k, v)


def add_op(root, path, op, value):
    """Adds one edit (op on the node at path, with value as its content) to root."""
    el, i, lst, key = root, 0, None, None
    while True:
        name = path[i]
        last = i + 1 == len(path)
        if name in LISTS:
            h = holder_el(el, name)
            if last:
                h.set(NCOP, op)
                if value:
                    fill_list(h, name, value)
                return
            lst, key = name, path[i + 1]
            el = find_or_add_entry(h, lst, key)
            if i + 2 == len(path):
                el.set(NCOP, op)
                if value is not None:
                    fill_entry(el, lst, key, value)
                return
            i += 2
            continue
        if last:
            node = sub_el(el, name)
            node.set(NCOP, op)
            if isinstance(value, dict):
                if name == "config":
                    for k, v in zip(LISTS[lst][2], key_values(lst, key)):
                        sub_el(node, k, v)
                for k, v in value.items():
                    sub_el(node, k, v)
            elif value is not None:
                node.text = str(value)
            return
        el = find_or_add(el, name)
        i += 1


def edit_xml(ops):
    """The <config> content of one edit-config made of ops [(path, op, value)]."""
    root = etree.Element(q("telemetry-system"), nsmap={None: OC_NS, "nc": NC})
    for path, op, value in ops:
        if path is not DEFAULT:
            add_op(root, path, op, value)
    return etree.tostring(root, encoding="unicode")


# ---- NETCONF semantics on the model ------------------------------------------------

def prune(node, is_entry=False):
    """Drops lists and containers left without content (entries stay)."""
    if not isinstance(node, dict):
        return node
    for k in list(node):
        v = node[k]
        if isinstance(v, dict):
            entries = k in LISTS
            for ek in list(v) if entries else []:
                prune(v[ek], True)
            if not entries:
                prune(v)
            if not v:
                del node[k]
    return node


def walk(tree, path):
    """(parent dict, last name) of path, creating parents when needed; None when absent."""
    node = tree
    for name in path[:-1]:
        if name not in node:
            return None
        node = node[name]
    return node, path[-1]


def ensure(tree, path):
    node = tree
    for name in path[:-1]:
        node = node.setdefault(name, {})
    return node


def merge_into(dst, src):
    for k, v in src.items():
        if isinstance(v, dict) and isinstance(dst.get(k), dict):
            merge_into(dst[k], v)
        else:
            dst[k] = copy.deepcopy(v)


def ensure_entries(tree, path):
    """Creates the list entries above the target: the edit merges them (default operation merge)."""
    node, i = tree, 0
    while i + 2 < len(path):
        node = node.setdefault(path[i], {})
        if path[i] in LISTS:
            node = node.setdefault(path[i + 1], {})
            i += 1
        i += 1


def is_key_config(path):
    """An entry's config container, or the config leaf its key refers to: deleting either
    would delete the native key leaf."""
    if len(path) >= 3 and path[-1] == "config" and path[-3] in LISTS:
        return True
    return (len(path) >= 4 and path[-2] == "config" and path[-4] in LISTS
            and path[-1] in LISTS[path[-4]][2])


def parents_exist(tree, path):
    """Whether every list entry above the target exists."""
    node, i = tree, 0
    while i + 2 < len(path):
        node = node.get(path[i], {})
        if path[i] in LISTS:
            if path[i + 1] not in node:
                return False
            node = node[path[i + 1]]
            i += 1
        i += 1
    return True


def apply_one(tree, path, op, value, default="merge"):
    if default == "none" and not parents_exist(tree, path):
        raise Refused({"data-missing"}, f"default-operation none below a missing entry: {path}")
    if op in ("delete", "remove") and is_key_config(path):
        # refused as such; a delete under a missing entry may be judged missing first
        entry = walk(tree, path[:-1] if path[-1] == "config" else path[:-2])
        missing = entry is None or entry[1] not in entry[0]
        raise Refused({"operation-not-supported"} | ({"data-missing"} if missing and op == "delete" else set()),
                      f"{op} of the config a key refers to: {path}")
    found = walk(tree, path)
    exists = found is not None and found[1] in found[0]
    if op == "create" and exists:
        raise Refused({"data-exists"}, f"create of existing {path}")
    if op == "delete" and not exists:
        raise Refused({"data-missing"}, f"delete of missing {path}")
    ensure_entries(tree, path)
    if op in ("delete", "remove"):
        if exists:
            del found[0][found[1]]
        return
    parent = ensure(tree, path)
    if op == "merge" and isinstance(value, dict) and isinstance(parent.get(path[-1]), dict):
        merge_into(parent[path[-1]], value)
    else:
        parent[path[-1]] = copy.deepcopy(value if value is not None else {})


def check_references(tree):
    groups = tree.get("sensor-groups", {})
    dests = tree.get("destination-groups", {})
    for name, sub in tree.get("subscriptions", {}).items():
        for sg in sub.get("sensor-profiles", {}):
            if sg not in groups:
                raise Refused({"data-missing"}, f"{name} names missing sensor group {sg}")
        for dg in sub.get("destination-groups", {}):
            if dg not in dests:
                raise Refused({"data-missing"}, f"{name} names missing destination group {dg}")


DEFAULT = None  # path of the pseudo-operation that sets an edit's default-operation


def default_of(ops):
    """The default-operation of an edit: an operation (DEFAULT, "none", None) sets it."""
    return next((op for path, op, _ in ops if path is DEFAULT), "merge")


def apply_edit(tree, ops):
    """The tree after the edit ops, or Refused (with every tag the device may choose)."""
    new = copy.deepcopy(tree)
    tags, why = set(), []
    default = default_of(ops)
    for path, op, value in ops:
        if path is DEFAULT:
            continue
        try:
            apply_one(new, path, op, value, default)
            prune(new)
        except Refused as r:
            tags |= r.tags
            why.append(str(r))
    if tags:
        raise Refused(tags, "; ".join(why))
    check_references(new)
    return new
