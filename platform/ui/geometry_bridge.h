#pragma once
// The graphics layer the ui module draws with: geometry, colours, fonts and text, images and
// drawing contexts (platform/graphics).
#include "platform/graphics/Context.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIImage.h"
