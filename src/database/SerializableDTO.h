#pragma once

// One definition for the whole library (data links use it as well).
#include "data/SerializableDTO.h"
