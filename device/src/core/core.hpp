// The core's face: what both front ends and the program use of it. The device and its
// operations (dev_device.hpp), the candidate (dev_candidate.hpp) and the confirmed commit
// (dev_confirm.hpp), the neutral error and author (dev_error.hpp, dev_author.hpp), the
// context and the OpenConfig translator (dev_context.hpp, dev_oc.hpp), the credentials of
// the state directory (dev_auth.hpp), and the tree helpers, change sets and filters a
// front end reads replies with (dev_tree.hpp, dev_change.hpp, dev_filter.hpp). The rest of
// the folder (edit rules, integrity, replay, the user's errors) is the core's own.
#pragma once

#include "core/dev_auth.hpp"
#include "core/dev_author.hpp"
#include "core/dev_candidate.hpp"
#include "core/dev_change.hpp"
#include "core/dev_confirm.hpp"
#include "core/dev_context.hpp"
#include "core/dev_device.hpp"
#include "core/dev_error.hpp"
#include "core/dev_filter.hpp"
#include "core/dev_oc.hpp"
#include "core/dev_tree.hpp"
