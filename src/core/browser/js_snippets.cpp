#include "core/browser/js_snippets.h"
