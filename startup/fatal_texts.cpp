/*
 * Stores one copy of each fatal text the header declares.
 */
#include "startup/fatal_texts.h"

const char TextLaunchError[] = TEXT_LAUNCH_ERROR;
const char TextTempError[] = TEXT_TEMP_ERROR;
const char TextDamaged[] = TEXT_DAMAGED;
