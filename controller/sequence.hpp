// Controller sequences as tables of steps, one small interpreter running them, so that each
// sequence reads like the controller's data sheet: one step a line.
#pragma once
#include <cstdint>
#include <span>

#include "controller/controller.hpp"

enum class StepKind : uint8_t {
    Command,          // SendCommandByte(Value)
    Data,             // SendDataByte(Value)
    Wait,             // wait Value milliseconds
    DataRegister,     // plain write of Value to the data register
    ControlRegister,  // plain write of Value to the control register
    LineBitsOnData,   // plain write of the current LineBits to the data register
    Contrast,         // SendContrast with the stored contrast settings
    PictureIfPending, // the start-up picture, if it is still pending and the size is 98 x 67
    PictureBytes,     // the packed start-up picture, every byte as data
};

struct Step {
    StepKind Kind;
    uint16_t Value;
};

constexpr Step C(uint8_t command) { return {StepKind::Command, command}; }
constexpr Step D(uint8_t data) { return {StepKind::Data, data}; }
constexpr Step Wait(uint16_t milliseconds) { return {StepKind::Wait, milliseconds}; }
constexpr Step DataRegister(uint8_t value) { return {StepKind::DataRegister, value}; }
constexpr Step ControlRegister(uint8_t value) { return {StepKind::ControlRegister, value}; }
constexpr Step LineBitsOnData() { return {StepKind::LineBitsOnData, 0}; }
constexpr Step StoredContrast() { return {StepKind::Contrast, 0}; }
constexpr Step StartupPictureIfPending() { return {StepKind::PictureIfPending, 0}; }
constexpr Step PictureBytes() { return {StepKind::PictureBytes, 0}; }

void RunSequence(std::span<const Step> steps, const PanelSettings& panel);
