ardour {
	["type"]    = "dsp",
	name        = "Acceptance Program Change",
	category    = "Utility",
	license     = "MIT",
	author      = "Zorvan",
	description = [[Passes stereo audio on and, once its Program parameter is set to a location (0 or more), sends the MIDI bank select (controller 32, location / 100) and program change (location % 100) on channel 1 to the processors after it, in the first cycle in which the transport stands, and counts what it sent on its Sent output, for the host acceptance run.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2, midi_out = 1 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Program", min = -1, max = 9999, default = -1, integer = true },
	         { ["type"] = "output", name = "Sent", min = 0, max = 9999, integer = true } }
end

local sent = -1
local changesSent = 0 -- reported on the Sent output: a failed export tells whether its change went out

-- The change goes out once, so only in a cycle whose MIDI reaches the
-- processors after this one. While its transport moves and its state
-- changes (a locate while it rolls, say), Ardour silences a route: each
-- processor then runs on scratch buffers, and what it sends is lost. With
-- the transport standing a route that runs runs whole.
function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	local controls = CtrlPorts:array ()
	local location = math.floor (controls[1])
	if location >= 0 and location ~= sent and not Session:transport_rolling () then
		midiout[1] = { time = 1, data = { 0xB0, 32, location // 100 } }
		midiout[2] = { time = 1, data = { 0xC0, location % 100 } }
		sent = location
		changesSent = changesSent + 1
	end
	controls[2] = changesSent
end
