#include "core/Module.h"

void* moduleHandle = nullptr;
