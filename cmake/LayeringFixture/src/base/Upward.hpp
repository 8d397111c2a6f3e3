// A base header that reaches up to the top floor: the layering check must name it.
#pragma once

#include "System/Files.hpp"
#include "lib/AppState.hpp"
