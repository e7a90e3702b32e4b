// vellix-mcp through the official MCP TypeScript SDK client, over its stdio transport: what a
// real MCP client sees. The built programs are named by VELLIX_TEST_MCP_BIN (and
// VELLIX_TEST_VELLIX_BIN, for the tool calls that run `vellix`).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = process.env.VELLIX_TEST_MCP_BIN;
const callOptions = { timeout: 10_000 };

const toolNames = [
  'vellix_context',
  'vellix_impact',
  'vellix_feature',
  'vellix_validate',
  'vellix_session',
  'vellix_manage',
  'vellix_adr',
  'vellix_layers',
  'vellix_quality_baseline',
  'vellix_landmines',
  'vellix_invariants',
  'vellix_doc_symbols',
];

// A connected client on a server started in an empty temporary directory.
async function connect(t) {
  assert.ok(server, 'VELLIX_TEST_MCP_BIN names the built vellix-mcp');
  const cwd = mkdtempSync(join(tmpdir(), 'vellix-mcp-sdk-'));
  t.after(() => rmSync(cwd, { recursive: true, force: true }));
  const transport = new StdioClientTransport({ command: server, args: [], cwd, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: 'vellix-sdk-test', version: '1.0.0' });
  await client.connect(transport, callOptions);
  return { client, transport, stderr: () => stderr };
}

test('the SDK client connects, pings, lists the tools and closes the server on end of input', async (t) => {
  const { client, transport, stderr } = await connect(t);
  assert.deepEqual(client.getServerVersion(), { name: 'vellix-mcp', version: '1.0.16' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  assert.deepEqual(await client.ping(callOptions), {});

  const listed = await client.listTools(undefined, callOptions);
  assert.deepEqual(
    listed.tools.map((tool) => tool.name),
    toolNames,
  );
  for (const tool of listed.tools) {
    assert.equal(typeof tool.description, 'string');
    assert.equal(tool.inputSchema.type, 'object');
  }

  // close() ends stdin and sends SIGTERM only after 2 s: the server must be gone well before,
  // by its own exit at end of input.
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const started = Date.now();
  await client.close();
  const { code, signal } = await exited;
  const elapsed = Date.now() - started;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  assert.ok(elapsed < 1000, `the server took ${elapsed} ms to exit`);
  assert.equal(stderr(), '');
});
