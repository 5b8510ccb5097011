// Table and status requests that read the device database.

#include "ExtServer.h"

void ExtServer::dumpDeviceTable(ConnectionRecord& c) { notServed(c); }
void ExtServer::dumpLinkTable(ConnectionRecord& c) { notServed(c); }
void ExtServer::dumpNetworkTable(ConnectionRecord& c) { notServed(c); }
void ExtServer::dumpUcodeLevel(ConnectionRecord& c) { notServed(c); }
void ExtServer::dumpRouteTableStatus(ConnectionRecord& c) { notServed(c); }
int ExtServer::checkDBready(ConnectionRecord&) { return 0; }
int ExtServer::checkDBexists(ConnectionRecord&) { return 0; }
