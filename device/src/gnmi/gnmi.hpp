// The gNMI front end's face: what the program uses to start it (gnmi_server.hpp). The rest
// of the folder (paths, encodings, Get, Set, Subscribe, authentication, TLS) is the front
// end's own.
#pragma once

#include "gnmi/gnmi_server.hpp"
