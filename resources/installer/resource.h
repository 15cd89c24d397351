// Resource ids of instpl.
#pragma once

// Strings
#define IDS_SHORTCUT_NAME           101  // Start-menu folder and shortcut name
#define IDS_SHORTCUT_DESCRIPTION    102  // shortcut description
