// What the rest of the program uses of the user skins.
#pragma once

#include "skins/agent.hpp"
#include "skins/catalog.hpp"
#include "skins/commands.hpp"
#include "skins/files.hpp"
#include "skins/service_client.hpp"
#include "skins/sync.hpp"
#include "skins/validate.hpp"
#include "skins/version.hpp"
