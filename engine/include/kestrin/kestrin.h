#pragma once

// The TFTP engine: a broker that hosts derive from, client monitors, the
// request listener, the policy of what it does beyond RFC 1350, file access, the TFTP port of the
// services database, and the event loop they all run on.
#include "kestrin/Dispenser.h"
#include "kestrin/Export.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/MonitorClient.h"
#include "kestrin/ServerPolicy.h"
#include "kestrin/TftpFile.h"
#include "kestrin/platform/DatagramSocket.h"
#include "kestrin/platform/EventLoop.h"
#include "kestrin/platform/File.h"
#include "kestrin/platform/ServicePort.h"
