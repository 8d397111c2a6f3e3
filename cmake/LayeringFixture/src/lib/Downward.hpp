// A top-floor header that includes down: the layering check must let it pass.
#pragma once

#include "base/Locked.hpp"
#include "core/CoreSlot.hpp"
