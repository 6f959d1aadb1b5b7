/*
 * Hands each exchange the overriding transport while one is set, else port_transport's for the
 * handle.
 */
#include "link/transport.h"

namespace ktic {

namespace {
Transport *g_override = nullptr;
}

void override_transport(Transport *t) { g_override = t; }

Transport &transport_for(int icdev) { return g_override ? *g_override : port_transport(icdev); }

}  // namespace ktic
