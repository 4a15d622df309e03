// Wires the session-tool jobs into libjovira's command layer.
