#include "modules/audios.h"
