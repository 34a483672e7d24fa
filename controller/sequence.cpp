/*
 * Runs a table of Steps in order, turning each into a command or data byte, a wait, a plain
 * register write, or a call into the contrast or start-up picture code. Register steps write
 * without command/data framing. LineBitsOnData reads the link settings at the moment it runs. The
 * picture steps depend on the shared PicturePending flag and on the panel size in the settings
 * passed in.
 */
#include "controller/sequence.hpp"

#include "controller/startup_picture.hpp"
#include "link/link.hpp"
#include "platform/platform.hpp"

void RunSequence(std::span<const Step> steps, const PanelSettings& panel) {
    for (const Step& step : steps) {
        // Value is 16 bits so that a Wait step can hold 2000 ms; every byte-sending kind uses only
        // its low 8 bits.
        const auto value = static_cast<uint8_t>(step.Value);
        switch (step.Kind) {
            case StepKind::Command: SendCommandByte(value); break;
            case StepKind::Data: SendDataByte(value); break;
            case StepKind::Wait: platform::Wait(step.Value); break;
            case StepKind::DataRegister: WriteDataRegister(value); break;
            case StepKind::ControlRegister: WriteControlRegister(value); break;
            case StepKind::LineBitsOnData: WriteDataRegister(CurrentLinkSettings().LineBits); break;
            case StepKind::Contrast: SendContrast(panel.ContrastEnabled, panel.ContrastLevel); break;
            case StepKind::PictureIfPending:
                if (PicturePending) {
                    // Cleared first: the picture is offered once per load, whatever happens.
                    PicturePending = false;
                    // Any other panel size skips the picture, but the flag is already cleared, so
                    // a later power-up will not offer it again.
                    if (panel.PanelWidth == VisibleWidth && panel.PanelHeight == VisibleHeight) {
                        ShowStartupPicture();
                    }
                }
                break;
            case StepKind::PictureBytes:
                for (const uint8_t byte : StartupPicture) SendDataByte(byte);
                break;
        }
    }
}
