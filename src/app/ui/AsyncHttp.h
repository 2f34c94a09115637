#pragma once
// runAsync lives on the ground floor, so the dialogs of every subsystem can use it.
#include "common/AsyncHttp.h"
