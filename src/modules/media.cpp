#include "modules/media.h"
