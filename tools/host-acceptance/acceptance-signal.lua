ardour {
	["type"]    = "dsp",
	name        = "Acceptance Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Zorvan",
	description = [[Stereo test signal for the host acceptance run: left 0.5 sin 375 Hz, right 0.25 sin 750 Hz, phase from the transport sample; or, with Impulse on, a unit impulse on both channels at transport sample 0; silent while the transport stands, so that nothing leaks into an export before its range.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Impulse", min = 0, max = 1, default = 0, toggled = true } }
end

local rate = 48000

function dsp_init (sample_rate)
	rate = sample_rate
end

local amplitudes = { 0.5, 0.25 }
local frequencies = { 375, 750 }

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local start = Session:transport_sample ()
	local impulse = CtrlPorts:array ()[1] > 0
	for c = 1, #outs do
		local out = outs[c]:array ()
		for s = 1, n_samples do
			if rolling and impulse then
				out[s] = (start + s - 1 == 0) and 1 or 0
			elseif rolling then
				out[s] = amplitudes[c] * math.sin (2 * math.pi * frequencies[c] * (start + s - 1) / rate)
			else
				out[s] = 0
			end
		end
	end
end
