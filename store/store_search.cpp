#include "store.h"

namespace nerio {} // namespace nerio
