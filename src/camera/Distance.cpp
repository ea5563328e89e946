#include "camera/Camera.h"

// Filled in with the distance expression.
lua_State* luaState = nullptr;
float EvaluateDistance(float d) { return d; }
