// The QV6204's console front end: the steps run once after a board connects,
// the device test menu with its register pickers, the register tests (from
// device/qv6204_tests.h), and the servo loop with its settings. Text goes to
// std::cout, keys and numbers come from console/input.h (which throws
// InputEnded when the input ends). myDevice is declared in device/qv6204.h.
#ifndef CONSOLE_MENU_QV6204_H
#define CONSOLE_MENU_QV6204_H

#include <cstdint>
#include <string>

#include "device/qv6204.h"

// Servo settings; they keep their values between menu calls.
extern uint8_t OutputRegAddr8;              // register written with the output [wr_FINECALTHRU1]
extern uint16_t InitialOutputData16;        // output at the start of each run [0x0300]
extern uint8_t InputRegAddr8;               // register read as the input [rd_FIFO]
extern unsigned int ADCCONselectedBit_0_6;  // ADC channel bit triggered when the input is the FIFO [2]
extern uint16_t InputTargetData16;          // target input value [0x0020]
extern int ConvergeStep;                    // output change per step [1]
extern int Hysteresis;                      // dead band around the target [1]
extern int max_loop_duration_msec;          // length of one servo run, wall-clock milliseconds [5000]
extern unsigned PrintEveryNthPass;          // a run prints the lines of every Nth reading and trigger [1: all]
extern unsigned long max_loop_passes;       // a run also ends after this many passes [0: no limit]; no menu item
// Each servo run writes a trace of its passes to this file ["": none]:
// "# name=value" lines with the run's settings (input_register, adc_channel
// when the input is the FIFO, output_register, initial_output, target,
// dead_band, step, duration_ms), a header row, a CSV row per pass (time_ms,
// input, target, band_low, band_high, output, pass, reading, after_write;
// the last three and input empty on a pass without a reading; reading is the
// console's count, after_write 1 when the reading answers an output the run
// wrote), then "# " lines with passes, readings, elapsed_ms and ended.
extern std::string ServoTraceFile;

// Run once on entering the connected-board menu: finds the chip and, when
// found, puts its DAC registers into their expected state.
void After_Connected();

// Shows the device menu, reads one command, carries it out and returns.
void menu_Test_QV6204();

// Register pickers: print their menu and read keys until the keys name a
// register (true, DeviceRegAddr8 = its read or write code) or a key does not
// fit (false, DeviceRegAddr8 unchanged). cmd2..cmd5 receive the keys read,
// zero where none was read. X asks for any code in hexadecimal.
bool get_QV6204_regAddr_rd(uint8_t& DeviceRegAddr8, char& cmd2, char& cmd3, char& cmd4, char& cmd5);
bool get_QV6204_regAddr_wr(uint8_t& DeviceRegAddr8, char& cmd2, char& cmd3, char& cmd4, char& cmd5);

// One servo run of max_loop_duration_msec wall-clock milliseconds (or
// max_loop_passes passes, when that comes first): steps the output register
// so that the input stays within Hysteresis of the target.
// It ends early when a transfer fails and the board no longer answers, and,
// when the menus read the program's terminal, when Enter is pressed.
void Servo_Loop_Run();
// One line on the last run: passes, time, readings, how it ended, the last
// output written, when the reading first came within the dead band; then,
// when it ended because the board no longer answers, a line saying so.
void Print_Servo_Run_Summary();

#endif
