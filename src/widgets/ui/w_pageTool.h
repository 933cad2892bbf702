#pragma once

// The tool page form, Ui_pageTool. Include this header rather than the
// generated one, so that only this library runs the form compiler on it.
#include "ui_w_pageTool.h"
