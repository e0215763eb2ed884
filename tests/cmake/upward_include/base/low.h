// A lower layer reaching up, using a library that only the upper layer may use, and naming the
// real file system, which only app/ may name.
#pragma once

#include <boost/version.hpp>

#include "base/real_file_system.h"
#include "top/high.h"
