// Included by the layer below, which may not: the layer check must refuse it.
#pragma once
