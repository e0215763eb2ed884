// A lower layer reaching up, and using a library that only the upper layer may use.
#pragma once

#include <boost/version.hpp>

#include "top/high.h"
