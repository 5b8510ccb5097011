#ifndef TKR_COMM_H
#define TKR_COMM_H

// The main thread's controller: start-up (options, connection, exploration,
// registration, threads), then the transmit loop and the shutdown. One object,
// local to main, for the life of the process.
//
// Two files implement it: TKR_Main.cpp the start-up steps (GetOptions, Setup,
// VPortMapping, Register, ThreadStartup, the two script writers) and
// TKR_Comm.cpp the transmit loop and the shutdown (OutputProcess, Shutdown,
// CspDeregister). Add members here; do not declare the class anywhere else.
class TKR_Comm {
public:
    int GetOptions(int argc, char** argv);
    int Setup();
    int VPortMapping();
    int Register();
    int ThreadStartup();
    void DumpHostScript();
    void DumpDefaultScript();

    int OutputProcess();
    int Shutdown();
};

#endif
