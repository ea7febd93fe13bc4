// The program file's resources: menu 30, dialogs 200 and 300, icons 1 and 302.
#pragma once

#include "ui/pm/winsys.h"

extern const ResourceTable kKestrowResources;
