#include "Suites.h"
namespace bench { void RegisterCameraPathBenchmarks() {} }
