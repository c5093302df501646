#pragma once
// The launcher executable's file name lives in the base layer, so the installer below the entry point
// uses the same constant.

#include "base/names.h"
