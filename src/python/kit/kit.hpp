#pragma once
// The binding kit: everything a binding file needs.
#include "python/kit/args.hpp"
#include "python/kit/convert.hpp"
#include "python/kit/errors.hpp"
#include "python/kit/object.hpp"
#include "python/kit/ref.hpp"
#include "python/kit/registry.hpp"
