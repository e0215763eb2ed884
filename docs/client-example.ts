// An example of a front end's calls to Velmora, typed by the types generated from
// docs/openapi.yaml:
//   npx openapi-typescript docs/openapi.yaml -o src/openapi.d.ts
// (docs/front-end.md). `make test-contract` type-checks this file against freshly generated types,
// so a change of the document that breaks these calls fails there. Not a front end: no user
// interface, no retries.
import type { components, paths } from "./openapi";

export type Metadata = components["schemas"]["Metadata"];
export type Signal = components["schemas"]["Signal"];
export type LeadKey = keyof Signal;

type ListAnswer =
  paths["/records"]["get"]["responses"]["200"]["content"]["application/json"];
type SignalAnswer =
  paths["/signal"]["get"]["responses"]["200"]["content"]["application/json"];
type SignalQuery = NonNullable<paths["/signal"]["get"]["parameters"]["query"]>;
type DeleteQuery = NonNullable<paths["/records"]["delete"]["parameters"]["query"]>;

// "?filename=…", with the parameter named as the document names it.
function query(parameters: SignalQuery | DeleteQuery): string {
  return `?${new URLSearchParams(parameters as Record<string, string>)}`;
}

// The service on the workstation; from another PC, its IP address or .local name.
export const defaultBase = "http://localhost:8080";

async function failure(answer: Response): Promise<Error> {
  // Every error answer is plain text: the reason and a line feed.
  return new Error(`${answer.status}: ${(await answer.text()).trimEnd()}`);
}

// Today's examinations, newest first. The service answers null, not [], when there is none.
export async function listRecords(base = defaultBase): Promise<Metadata[]> {
  const answer = await fetch(`${base}/records`);
  if (!answer.ok) throw await failure(answer);
  const list: ListAnswer = await answer.json();
  return list ?? [];
}

// One listed examination's twelve leads, or null when no listing has it (404 Signal not found).
export async function fetchSignal(fileName: string, base = defaultBase): Promise<Signal | null> {
  const answer = await fetch(`${base}/signal${query({ filename: fileName })}`);
  if (answer.status === 404) return null;
  if (!answer.ok) throw await failure(answer);
  const signal: SignalAnswer = await answer.json();
  return signal;
}

// Moves an examination to the archive; the answer is the fresh list.
export async function deleteRecord(fileName: string, base = defaultBase): Promise<Metadata[]> {
  const answer = await fetch(`${base}/records${query({ filename: fileName })}`, { method: "DELETE" });
  if (!answer.ok) throw await failure(answer);
  const list: ListAnswer = await answer.json();
  return list ?? [];
}

// The samples of one lead, or none for a lead the document lacked (null in the answer).
export function samples(signal: Signal, lead: LeadKey): readonly number[] {
  return signal[lead] ?? [];
}

// The augmented leads' keys begin with a lower-case "a": the document's lead labels (AVR, AVL,
// AVF) are not the answer's keys.
export function augmentedLeads(signal: Signal): Array<readonly number[]> {
  // @ts-expect-error AVR is the device's label, not a key of the answer
  void signal.AVR;
  return [samples(signal, "aVR"), samples(signal, "aVL"), samples(signal, "aVF")];
}

// The latest examination's start, as the list shows it: recordTime is UTC, modificationTime in the
// workstation's zone; both parse with Date.
export function latestStart(list: Metadata[]): Date | null {
  return list.length === 0 ? null : new Date(list[0].recordTime);
}
