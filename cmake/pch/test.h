// The shared headers and GoogleTest with GoogleMock, for the test programs.
#include "common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
