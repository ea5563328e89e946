#include "Suites.h"
namespace bench { void RegisterDistanceBenchmarks() {} }
