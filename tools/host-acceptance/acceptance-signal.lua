ardour {
	["type"]    = "dsp",
	name        = "Acceptance Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Zorvan",
	description = [[Stereo test signal for the host acceptance run: left 0.5 sin 375 Hz, right 0.25 sin 750 Hz, phase from the transport sample; silent while the transport stands, so that nothing leaks into an export before its range.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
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
	for c = 1, #outs do
		local out = outs[c]:array ()
		for s = 1, n_samples do
			if rolling then
				out[s] = amplitudes[c] * math.sin (2 * math.pi * frequencies[c] * (start + s - 1) / rate)
			else
				out[s] = 0
			end
		end
	end
end
